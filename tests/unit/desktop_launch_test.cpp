// The start as the desktop user: refused as SYSTEM, with no shell and for a
// user other than the desktop's; the shell first, the explorer hand-off when
// the shell does not take it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/desktop_launch.h"

using ketra::DesktopLaunchFacts;
using ketra::DesktopLaunchRoute;

namespace {

const wchar_t kUser[] = L"S-1-5-21-1-2-3-1001";
const wchar_t kAdmin[] = L"S-1-5-21-1-2-3-500";

struct LaunchCase {
  const char* name;
  DesktopLaunchFacts facts;
  bool shell_starts;
  bool explorer_starts;
  DesktopLaunchRoute route;
  std::vector<const char*> tried;  // the ways tried, in order
};

class DesktopLaunchTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(DesktopLaunchTest, RouteAndWaysTried) {
  const LaunchCase& c = GetParam();
  std::vector<std::string> tried;
  DesktopLaunchRoute route = ketra::RunDesktopLaunch(
      L"C:\\App\\app.exe", c.facts,
      [&] {
        tried.push_back("shell");
        return c.shell_starts;
      },
      [&] {
        tried.push_back("explorer");
        return c.explorer_starts;
      });
  EXPECT_EQ(route, c.route);
  EXPECT_EQ(tried, std::vector<std::string>(c.tried.begin(), c.tried.end()));
  EXPECT_EQ(ketra::DesktopLaunchRefusal(c.facts) == nullptr, !c.tried.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopLaunchTest,
    ::testing::Values(
        LaunchCase{"shell", {false, kUser, kUser}, true, true, DesktopLaunchRoute::kShell, {"shell"}},
        LaunchCase{"fallback", {false, kUser, kUser}, false, true, DesktopLaunchRoute::kExplorer,
                   {"shell", "explorer"}},
        LaunchCase{"both_fail", {false, kUser, kUser}, false, false, DesktopLaunchRoute::kNone,
                   {"shell", "explorer"}},
        // SID text compares without regard to case.
        LaunchCase{"case", {false, L"s-1-5-21-1-2-3-1001", kUser}, true, true, DesktopLaunchRoute::kShell, {"shell"}},
        // Over-the-shoulder elevation: the administrator is not the desktop's user.
        LaunchCase{"other_user", {false, kAdmin, kUser}, true, true, DesktopLaunchRoute::kNone, {}},
        LaunchCase{"system", {true, L"S-1-5-18", L"S-1-5-18"}, true, true, DesktopLaunchRoute::kNone, {}},
        LaunchCase{"system_with_user_desktop", {true, L"S-1-5-18", kUser}, true, true, DesktopLaunchRoute::kNone, {}},
        LaunchCase{"no_shell", {false, kUser, L""}, true, true, DesktopLaunchRoute::kNone, {}},
        LaunchCase{"own_user_unknown", {false, L"", kUser}, true, true, DesktopLaunchRoute::kNone, {}}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
