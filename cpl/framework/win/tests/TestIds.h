// Templates and control ids of the test dialogs.
#pragma once

// Numbers by which tests find dialogs, controls and a bitmap at run time, so they must match the
// linked resources. Templates use the 200s, controls the 1100s, and controls on tab pages the
// 1200s.
#define IDD_ALL_KINDS 200
#define IDD_BAD_INIT 201
#define IDD_SMALL 202
#define IDD_GRID_HOST 203
#define IDD_MISSING 999

#define IDC_TEXT 1101
#define IDC_ICONSTATIC 1102
#define IDC_BITMAP 1103
#define IDC_GROUP 1104
#define IDC_PUSH 1105
#define IDC_CHECK 1106
#define IDC_RADIO1 1107
#define IDC_RADIO2 1108
#define IDC_RADIO3 1109
#define IDC_LIST 1110
#define IDC_COMBO 1111
#define IDC_EDIT 1112
#define IDC_SPIN 1113
#define IDC_TAB 1114
#define IDC_LISTVIEW 1115
#define IDC_PROGRESS 1116
#define IDC_DEFERRED 1117
#define IDC_IMMEDIATE 1118
#define IDC_METER 1119
#define IDC_PICTURE 1120
#define IDC_PAGE1_EDIT 1201
#define IDC_PAGE2_CHECK 1202

#define IDB_SQUARE 300
