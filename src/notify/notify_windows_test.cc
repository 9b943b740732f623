// The Windows notice: what goes to the notification area, and what a click
// on the balloon (delivered to the real hidden window) leads to.
#include "notify/notify_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/size_text.h"

namespace tidyhawk::notify::detail {
namespace {

using namespace std::chrono_literals;

// One call to NotifyIcon. The struct is copied when the call is made, so what the caller later
// writes into the same data does not change the record.
struct Sent {
  DWORD message;
  NOTIFYICONDATAW data;
};

// Records every call; answers the balloon with `event` through the window's
// own message (0: no event, the wait runs out).
struct FakeTray {
  std::vector<Sent> sent;
  WORD event = 0;
  // The answer to NIM_ADD only; the other messages succeed whatever this is.
  BOOL accept = TRUE;
  bool pumped = false;

  // The functions hold a pointer to this object, so it must outlive the returned TrayCalls.
  TrayCalls Calls() {
    return {[this](DWORD message, NOTIFYICONDATAW* data) {
              sent.push_back({message, *data});
              return message == NIM_ADD ? accept : TRUE;
            },
            [this](std::chrono::milliseconds, const std::function<bool()>& done) {
              pumped = true;
              EXPECT_FALSE(done());
              if (event == 0) return;
              const NOTIFYICONDATAW& added = sent.front().data;
              // In the version 4 form the low word of lParam is the event and the high word the
              // icon's id. SendMessageW returns only after the window has handled the message, so
              // done() can be checked right after.
              SendMessageW(added.hWnd, added.uCallbackMessage, 0, MAKELPARAM(event, added.uID));
              EXPECT_TRUE(done());
            }};
  }
};

// 3 * 2^30 / 2 is 1610612736 bytes, the 1.5 GB expected in the title below. 3 * 2^30 does not fit
// a 32-bit int, hence the int64_t.
const NoticeText kText = ComposeNotice({1234, (int64_t{3} << 30) / 2, 0, "s", "en"}, "en");

TEST(TrayNotice, ShowsTheBalloonAndReportsTheClick) {
  struct Case {
    WORD event;
    bool clicked;
  };
  for (const Case c : {Case{NIN_BALLOONUSERCLICK, true}, Case{NIN_SELECT, true}, Case{NIN_BALLOONTIMEOUT, false},
                       Case{0, false}}) {
    FakeTray tray;
    tray.event = c.event;
    Options o;
    o.Wait = 5s;
    auto clicked = ShowTrayNotice(kText, o, tray.Calls());
    ASSERT_TRUE(clicked) << clicked.error().message();
    EXPECT_EQ(*clicked, c.clicked);
    EXPECT_TRUE(tray.pumped);
    ASSERT_EQ(tray.sent.size(), 3u);
    const NOTIFYICONDATAW& added = tray.sent[0].data;
    EXPECT_EQ(tray.sent[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_TRUE(added.uFlags & NIF_INFO);
    EXPECT_TRUE(added.uFlags & NIF_MESSAGE);
    EXPECT_EQ(std::wstring(added.szInfoTitle), L"Tidyhawk freed 1.5 GB");
    EXPECT_EQ(std::wstring(added.szInfo), std::wstring(kText.Body.begin(), kText.Body.end()));
    EXPECT_EQ(std::wstring(added.szTip), L"Tidyhawk");
    EXPECT_EQ(tray.sent[1].message, static_cast<DWORD>(NIM_SETVERSION));
    EXPECT_EQ(tray.sent[1].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
    // Taken down after the wait, whatever happened.
    EXPECT_EQ(tray.sent[2].message, static_cast<DWORD>(NIM_DELETE));
    // Window and id together name the icon, so both must match those it was added with.
    EXPECT_EQ(tray.sent[2].data.hWnd, added.hWnd);
    EXPECT_EQ(tray.sent[2].data.uID, added.uID);
  }
}

TEST(TrayNotice, ARefusedBalloonIsAnError) {
  FakeTray tray;
  tray.accept = FALSE;
  auto clicked = ShowTrayNotice(kText, {}, tray.Calls());
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().message(), "cannot show the notice: the notification area refused it");
  EXPECT_FALSE(tray.pumped);
}

TEST(TrayNotice, LongTextsAreCutToTheFields) {
  FakeTray tray;
  NoticeText long_text = kText;
  long_text.Summary = std::string(200, 'a');
  long_text.Body = std::string(1000, 'b');
  ASSERT_TRUE(ShowTrayNotice(long_text, {}, tray.Calls()));
  // The fields hold 64 and 256 characters with the terminating zero, which leaves 63 and 255 for
  // text.
  EXPECT_EQ(std::wstring(tray.sent[0].data.szInfoTitle), std::wstring(63, L'a'));
  EXPECT_EQ(std::wstring(tray.sent[0].data.szInfo), std::wstring(255, L'b'));
}

TEST(TrayNotice, QuotesArgumentsAsProgramsSplitThem) {
  // Backslashes are doubled only where a quote follows, the closing one included: two before a
  // quote in the text become four, plus one that escapes the quote, while those inside the Program
  // Files path stay single.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"history", L"history"},
      {L"", L"\"\""},
      {L"C:\\Program Files\\Tidyhawk\\tidyhawk.exe", L"\"C:\\Program Files\\Tidyhawk\\tidyhawk.exe\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"dir with space\\", L"\"dir with space\\\\\""},
      {L"back\\\\\"q", L"\"back\\\\\\\\\\\"q\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteArgument(in), want);
}

}  // namespace
}  // namespace tidyhawk::notify::detail
