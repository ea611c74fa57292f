// A fixture of the file-local name check, never compiled: the first file of a target.
#include <QColor>

namespace {
const QColor kGreen(0x4C, 0xAF, 0x50);
using Kind = Shapes::Kind;
using engine::t;
}

namespace tools {
namespace {
int rowHeight() { return 20; }
}
} // namespace tools
