// A fixture of the file-local name check, never compiled: a second file of the
// target of first.cpp, giving again the names that may be repeated.
namespace {
using Kind = Shapes::Kind; // the same alias
using engine::t;           // the same using-declaration
int rowHeight = 20;        // another scope than tools' own
void draw()
{
    int kGreen = 0; // a function's own
}
}
