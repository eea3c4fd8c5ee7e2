#pragma once
// The ids of the texts the host, the toolkit and Uninstall.exe show or speak.
// Each language's table (src/base/lang/<tag>.rc) holds every id; the resource
// compiler and the tests read this file too, so the ids are plain #defines.
// The strings of one block of 16 ids travel together: keep related texts
// within a block.

// The install window (1.. 31).
#define IDS_INSTALL_TITLE_SUFFIX 16     // after the product name in the window title
#define IDS_CAPTION_ERROR 17
#define IDS_CAPTION_NOTICE 18
#define IDS_CAPTION_CONFIRM 19
#define IDS_INSTALL_FOLDER_INVALID 20
#define IDS_BACKUP_FOLDER_INVALID 21
#define IDS_DISK_SPACE_LOW 22           // %0.2f: megabytes needed
#define IDS_CLOSE_QUESTION 23
#define IDS_START_FAILED 24
#define IDS_INSTALL_PROGRESS 25         // %d: percent

// What a screen reader hears: names the window supplies, default actions.
#define IDS_ACC_INSTALL_FOLDER 32
#define IDS_ACC_BROWSE 33
#define IDS_ACC_PROGRESS 34
#define IDS_ACC_MINIMIZE 35
#define IDS_ACC_CLOSE 36
#define IDS_ACTION_PRESS 37
#define IDS_ACTION_JUMP 38
#define IDS_ACTION_CHECK 39
#define IDS_ACTION_UNCHECK 40

// The fatal script error box; the file operations' delete prompt.
#define IDS_SCRIPT_ERROR_CAPTION 48
#define IDS_SCRIPT_ERROR_REQUEST 49     // after the error and its call stack
#define IDS_DELETE_PROMPT 50            // %s: the path

// Uninstall.exe: its boxes and the feedback dialog.
#define IDS_UNINSTALL_CAPTION_SUFFIX 64  // after the product name
#define IDS_UNINSTALL_CONFIRM 65         // %s: the product name
#define IDS_UNINSTALL_DONE 66            // %s: the product name
#define IDS_FEEDBACK_REASONS 67
#define IDS_FEEDBACK_REASON_1 68
#define IDS_FEEDBACK_REASON_2 69
#define IDS_FEEDBACK_REASON_3 70
#define IDS_FEEDBACK_REASON_4 71
#define IDS_FEEDBACK_SUGGESTION 72
#define IDS_FEEDBACK_CONTACT 73
#define IDS_FEEDBACK_CLEAR_DATA 74
#define IDS_FEEDBACK_SUBMIT 75
#define IDS_FEEDBACK_SKIP 76
