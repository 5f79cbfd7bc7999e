// The application looks: commands 210 to 218, each a Qt style with a palette that looks
// like the look's name.
#pragma once

#include <QPalette>
#include <QString>

namespace looks {

inline constexpr int kWindows2000 = 210;
inline constexpr int kOfficeXP = 211;
inline constexpr int kWindowsXP = 212;
inline constexpr int kOffice2003 = 213;
inline constexpr int kVS2005 = 214;
inline constexpr int kOffice2007Blue = 215;
inline constexpr int kOffice2007Black = 216;
inline constexpr int kOffice2007Silver = 217;
inline constexpr int kOffice2007Aqua = 218;
inline constexpr int kDefaultLook = kOffice2007Blue;

// One of the nine looks.
bool IsKnownLook(int id);
// The Qt style of a look ("Fusion" for every id outside 210 to 218, as for the Office 2007
// looks).
QString StyleNameFor(int id);
// The palette of a known look.
QPalette PaletteFor(int id);

// Puts a look in force for the whole application. An id outside 210 to 218 gets the Office
// 2007 look in the colours of the Office 2007 style last in force (blue at first).
void ApplyLook(int id);

}  // namespace looks
