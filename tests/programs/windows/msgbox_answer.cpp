// Waits for a message box, writes what it shows as JSON (UTF-8) and answers it.
// usage: msgbox_answer.exe OUTFILE BUTTON_ID [TIMEOUT_MS] [PID]
//   BUTTON_ID 0 reads the box without answering it.
#include <cstdio>
#include <string>

#include "msgbox_fixture.h"

namespace {

std::string Json(const std::wstring& s) {
  std::string out = "\"";
  for (wchar_t c : s) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      char buf[8];
      int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, buf, sizeof buf, nullptr, nullptr);
      out.append(buf, n);
    }
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  int button = _wtoi(argv[2]);
  DWORD timeout = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 30000;
  DWORD pid = argc > 4 ? wcstoul(argv[4], nullptr, 10) : 0;
  ketra_test::MessageBoxInfo info;
  if (!ketra_test::WaitForMessageBox(pid, timeout, info)) return 1;
  std::string json = "{\"title\": " + Json(info.title) + ", \"text\": " + Json(info.text) +
                     ", \"icon\": " + (info.has_icon ? "true" : "false") + ", \"pid\": " + std::to_string(info.pid) +
                     ", \"buttons\": [";
  for (size_t i = 0; i < info.buttons.size(); ++i)
    json += (i ? ", " : "") + std::string("[") + std::to_string(info.buttons[i].first) + ", " +
            Json(info.buttons[i].second) + "]";
  json += "]}\n";
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out) return 3;
  fwrite(json.data(), 1, json.size(), out);
  fclose(out);
  if (button != 0 && !ketra_test::AnswerMessageBox(info, button)) return 4;
  return 0;
}
