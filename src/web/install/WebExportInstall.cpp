// Linked into the developer build's application and plug-ins: installs the web export into the
// console before any editor is made.
#include "web/WebExport.h"

namespace
{
[[maybe_unused]] const bool installed = [] {
    zephyramp::face::FaceExport::install();
    return true;
}();
} // namespace
