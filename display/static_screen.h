#pragma once
// The fixed texts of the one screen: titles, the nine labels and the command line.

namespace kestuvan {

struct Console;

void draw_static_screen(Console& console);

}  // namespace kestuvan
