// The page calls StartPrint(false) when it opens; its print copy calls
// StartPrint(true) and is printed at once.
function StartPrint(printCopy) {
  if (printCopy) {
    window.print();
  }
}

// Offers the page's print copy as a link in the page's tool area.
function SelectPrint(file) {
  var tools = document.getElementById("Rep-print");
  if (tools && file) {
    tools.innerHTML = '<a href="' + file + '">' + tools.title + '</a>';
  }
}
