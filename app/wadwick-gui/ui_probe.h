// What the windows show, written to a file for programs that drive the program from outside
// (the end-to-end runs): where each named control is on the screen, whether it can be used and
// what it holds. Driving the windows by what they report instead of by fixed places keeps such
// a run independent of the machine's fonts and of the layout they give.
#pragma once

#include <QString>

class QObject;

namespace wadwick::shell {

// The environment variable that names the file; without it nothing is written.
inline constexpr char kUiProbeVariable[] = "WADWICK_UI_PROBE";

// One line per visible control of every visible top-level window, fields separated by tabs:
//   window title, kind, name, x, y, width, height (the screen rectangle), flags, value
// Kinds: "window" (the window itself, named by its title), "box" (a message box, named by its
// text), "button" (named by its text), "tab" (named by its text), "field" (an input or label
// named by its accessible name or the label that is its buddy), "view" (a list or table named
// by its accessible name) and "row" (a visible row of such a view: "<view>/<first column>").
// Flags, comma-separated: "enabled" or "disabled", then any of "focus", "current", "selected",
// "checked", and "marked" for a row whose first column carries a sign (a WAD that could not be
// mended). Tabs and line breaks in texts are written as blanks and "\n".
QString DescribeWindows();

// Writes DescribeWindows() to `path` ten times a second whenever it changed, replacing the
// file whole each time, for as long as `owner` lives.
void StartUiProbe(const QString& path, QObject* owner);

}  // namespace wadwick::shell
