/*
 * Fills the driver's one constant description by position, so the values must keep the order of
 * the struct's members; name slots beyond the two listed for each direction are zero-filled and
 * read as empty.
 */
#include "DriverInfoBlock.h"

const DriverInfoBlock kDriverInfo = {
    0xC581,
    {0xA7F3B219, 0x6C0E, 0x4D8A, {0xB5, 0x1F, 0x2E, 0x94, 0xC7, 0xD0, 0x18, 0x6B}},
    "ASIO TORVIX",
    u"ASIO TORVIX",
    u"Rundll32.exe shell32.dll,Control_RunDLL TessalyKelmorTORVIXControlPanel.cpl,0,",
    "TorvixAsio_OnConduix_x64.dll",
    "ASIO TORVIX",
    "ASIO TORVIX",
    "Apartment",
    "TorvixAsio_OnConduix_x64.dll",
    "ASIO TORVIX",
    48000,
    2,
    {"TORVIX (Left)", "TORVIX (Right)"},
    {"TORVIX (Left)/TORVIX (Right)", "TORVIX (Left)/TORVIX (Right)"},
    2,
    {"TORVIX (Left)", "TORVIX (Right)"},
    {"TORVIX (Left)/Marvane (Right)", "TORVIX (Left)/Marvane (Right)"},
};
