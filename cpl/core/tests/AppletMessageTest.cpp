/*
 * Checks the applet's message entry against a fake host that counts calls and records what each
 * dialog was opened with. The fixture keeps one KxAppletState across messages, so a test can send
 * a start parameter and then see which product id a double click passes on. Inquiry tests send a
 * structure's address as lParam2 and read the answer back from it.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KxApplet.h"

namespace {

class FakeAppletHost : public KxAppletHost {
  public:
    bool InitApplet() override { ++inits; return initWorks; }
    void ExitApplet() override { ++exits; }
    void RunMainDialog(void* owner, int32_t productId) override {
        owners.push_back(owner);
        dialogs.push_back(productId);
    }
    // Any distinct address will do; the inquiry test compares the icon with it.
    void* LoadPanelIcon() override { return &inits; }
    void LoadText(int32_t id, char16_t* out, uint32_t capacity) override {
        const std::u16string& text = id == kPanelNameId ? name : info;
        // Keeps the host's promise of at most capacity - 1 units and a terminator; capacity must
        // not be 0.
        const size_t n = std::min<size_t>(text.size(), capacity - 1);
        std::memcpy(out, text.data(), n * sizeof(char16_t));
        out[n] = 0;
    }

    bool initWorks = true;
    int inits = 0, exits = 0;
    std::vector<void*> owners;
    std::vector<int32_t> dialogs;
    std::u16string name = u"TORVIX Control Panel";
    std::u16string info = u"Configure Tessaly TORVIX devices attached to your computer";
};

struct Applet : ::testing::Test {
    int32_t Send(uint32_t message, intptr_t lParam2 = 0) {
        return KxAppletMessage(host, state, &owner, message, 0, lParam2);
    }
    int32_t Start(const char16_t* text) { return Send(kCplStartWParms, reinterpret_cast<intptr_t>(text)); }

    FakeAppletHost host;
    KxAppletState state;
    int owner = 0;
};

// Covers the edges: "- 5" gives 0 because a digit must follow the sign directly, -1 wraps to
// 0xFFFFFFFF, and values beyond 32 bits stop at the signed limits.
TEST(StartParameter, ParsesLikeTheCLibrary) {
    const struct {
        const char16_t* text;
        uint32_t value;
    } cases[] = {
        {u"50561", 50561},  {u"  \t42", 42},     {u"+7", 7},           {u"-1", 0xFFFFFFFF},
        {u"12ab", 12},      {u"abc", 0},         {u"", 0},             {u"- 5", 0},
        {u"65537", 0x10001}, {u"99999999999", 0x7FFFFFFF}, {u"-99999999999", 0x80000000},
        {u"0050561", 50561},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseStartProductId(c.text), c.value);
    }
    EXPECT_EQ(ParseStartProductId(nullptr), 0u);
}

TEST_F(Applet, StartParameterThenDoubleClickOpensTheRequestedId) {
    EXPECT_EQ(Start(u"50561"), 0);
    EXPECT_EQ(Send(kCplDblClk), 0);
    // The second double click shows that opening the dialog does not use up the requested id;
    // 50561 is 0xC581.
    EXPECT_EQ(Send(kCplDblClk), 0);
    ASSERT_EQ(host.dialogs.size(), 2u);
    EXPECT_EQ(host.dialogs[0], 0xC581);
    EXPECT_EQ(host.dialogs[1], 0xC581);
    EXPECT_EQ(host.owners[0], &owner);
}

// 65537 is 0x10001, so the dialog gets 1.
TEST_F(Applet, WideIdsReachTheDialogAsTheirLow16Bits) {
    Start(u"65537");
    Send(kCplDblClk);
    EXPECT_EQ(host.dialogs.back(), 1);
}

// An id is requested first each time, so that a 0 proves the later parameter replaced it.
TEST_F(Applet, NullOrTextParameterRequestsNothing) {
    Start(u"50561");
    EXPECT_EQ(Send(kCplStartWParms, 0), 0);
    Send(kCplDblClk);
    EXPECT_EQ(host.dialogs.back(), 0);
    Start(u"50561");
    Start(u"abc");
    Send(kCplDblClk);
    EXPECT_EQ(host.dialogs.back(), 0);
}

TEST_F(Applet, InitAnswersWhetherThePanelMayRun) {
    EXPECT_EQ(Send(kCplInit), 1);
    host.initWorks = false;
    EXPECT_EQ(Send(kCplInit), 0);
    EXPECT_EQ(Send(kCplExit), 0);
    EXPECT_EQ(host.exits, 1);
}

TEST_F(Applet, CountAndInquire) {
    EXPECT_EQ(Send(kCplGetCount), 1);
    KxCplInfo info;
    // Filled with a pattern so that a field the message leaves unwritten cannot pass as 0.
    std::memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(Send(kCplInquire, reinterpret_cast<intptr_t>(&info)), 0);
    // The braces make a copy: EXPECT_EQ takes references, which must not bind to fields of a
    // packed structure.
    EXPECT_EQ(int32_t{info.idIcon}, 110);
    EXPECT_EQ(int32_t{info.idName}, 103);
    EXPECT_EQ(int32_t{info.idInfo}, 104);
    EXPECT_EQ(intptr_t{info.lData}, 0);
    EXPECT_EQ(Send(99), 0);
}

// Names of 40 and 80 units are cut to 31 and 63, leaving one unit for the terminator in szName[32]
// and szInfo[64].
TEST_F(Applet, NewInquireCutsNameAndDescription) {
    host.name = std::u16string(40, u'n');
    host.info = std::u16string(80, u'i');
    KxNewCplInfo info;
    std::memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(Send(kCplNewInquire, reinterpret_cast<intptr_t>(&info)), 0);
    EXPECT_EQ(uint32_t{info.dwSize}, sizeof(KxNewCplInfo));
    EXPECT_EQ(uint32_t{info.dwFlags}, 0u);
    EXPECT_EQ(uint32_t{info.dwHelpContext}, 0u);
    EXPECT_EQ(intptr_t{info.lData}, 0);
    EXPECT_EQ(static_cast<void*>(info.hIcon), &host.inits);
    EXPECT_EQ(std::u16string(info.szName), std::u16string(31, u'n'));
    EXPECT_EQ(std::u16string(info.szInfo), std::u16string(63, u'i'));
    EXPECT_EQ(char16_t{info.szHelpFile[0]}, 0);
}

TEST_F(Applet, NewInquireWithTheTexts) {
    KxNewCplInfo info{};
    Send(kCplNewInquire, reinterpret_cast<intptr_t>(&info));
    EXPECT_EQ(std::u16string(info.szName), u"TORVIX Control Panel");
    EXPECT_EQ(std::u16string(info.szInfo), u"Configure Tessaly TORVIX devices attached to your computer");
}

} // namespace
