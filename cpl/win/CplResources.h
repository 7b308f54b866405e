// Resource ids of the applet module (also read by the resource compiler).
#pragma once

#define KX_IDS_PANEL_NAME 103
#define KX_IDS_PANEL_INFO 104
#define KX_IDS_DRIVER_TAB 107
#define KX_IDI_PANEL 110
#define KX_IDD_MAIN 101
