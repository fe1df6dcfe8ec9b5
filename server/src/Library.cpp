// libServer.so is made of its areas' static libraries (model, commands,
// controller); the entry points and the class table live in the model's
// module. This file gives the shared library target a source of its own.
