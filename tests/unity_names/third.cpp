// A fixture of the file-local name check, never compiled: a file that, with
// first.cpp, gives three names twice.
static const char *kGreen = "#4CAF50";

namespace tools {
namespace {
struct rowHeight;
}
} // namespace tools

namespace {
QString t(const char *key);
}
