// The names by which the system and other programs know Zumira. Kept in one
// place: the shell sets them up, a later instance and the dialog are found by
// them, and a change to one must reach every user.
#pragma once

constexpr const wchar_t app_user_model_id[] = L"Zumira.Desktop";
constexpr const char single_instance_mutex_name[] = "Local\\Zumira.Desktop.SingleInstance";
// The main window's title on the stable channel, and the caption of the
// program's messages and dialogs; a later instance looks for a window of
// this title.
constexpr const char app_title[] = "Zumira";
constexpr const char url_scheme[] = "zumira-app";
