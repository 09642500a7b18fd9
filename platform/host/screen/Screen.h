// The screen services of the stand-in: the display (class 0x01001001) and, as they are added,
// fonts, bitmaps, menus, softkeys, static text, input and the scripted tester.
#pragma once

namespace pelk {

class Host;

// Registers every screen class with the host's class registry; the host calls it once.
void RegisterScreenServices(Host& host);

}  // namespace pelk
