// The page calls StartPrint(false) when it opens; its print copy calls
// StartPrint(true) and is printed at once.
function StartPrint(printCopy) {
  if (printCopy) {
    window.print();
  }
}

// Offers the page's print copy as a link in the page's tool area. The link
// is built as an element, so a file name means nothing but its name.
function SelectPrint(file) {
  var tools = document.getElementById("Rep-print");
  if (tools && file) {
    var link = document.createElement("a");
    link.href = encodeURIComponent(file);
    link.appendChild(document.createTextNode(tools.title));
    tools.innerHTML = "";
    tools.appendChild(link);
  }
}
