#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <optional>
#include <string>
#include <string_view>

namespace aplicacao {

// A typed date: "" for nothing typed, "YYYY-MM-DD" for a calendar date typed
// as D/M/YYYY (one or two digits for day and month), none for anything else.
std::optional<std::string> _data_ui_para_iso(std::optional<std::string_view> txt);

}  // namespace aplicacao
