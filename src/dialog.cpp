#include "dialog.h"
// TODO(dialog): the owner-drawn dialog.
bool show_dialog(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
