/*
 * Plays short scripts of key, focus and activation events and compares the keys KeyboardState
 * reports as held with the expected set. Each case is a list of steps run in order on one widget.
 * The state is a single shared instance, so it is cleared before each case.
 */
#include "editor/platform/KeyboardState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

namespace {

// Synthetic events go through the application like real ones, so the filter sees them.
void key(QWidget& w, QEvent::Type type, int k, bool autoRepeat = false, quint32 scanCode = 0)
{
    // sendEvent delivers at once, so the event may live on the stack and the state can be read
    // right after the call.
    QKeyEvent e(type, k, Qt::NoModifier, scanCode, 0, 0, QString(), autoRepeat);
    QApplication::sendEvent(&w, &e);
}

TEST(KeyboardState, TracksHeldKeys)
{
    using Step = std::function<void(QWidget&)>;
    // These helpers only build steps; the events are sent when the case runs. Capturing by value
    // keeps the arguments alive until then.
    const auto press = [](int k, quint32 sc = 0) { return Step([=](QWidget& w) { key(w, QEvent::KeyPress, k, false, sc); }); };
    const auto release = [](int k, quint32 sc = 0) { return Step([=](QWidget& w) { key(w, QEvent::KeyRelease, k, false, sc); }); };
    const auto repeat = [](QEvent::Type t, int k) { return Step([=](QWidget& w) { key(w, t, k, true); }); };
    const auto sendTo = [](QEvent::Type t, bool toWidget) {
        return Step([=](QWidget& w) {
            QObject plain;
            QEvent e(t);
            QApplication::sendEvent(toWidget ? static_cast<QObject*>(&w) : &plain, &e);
        });
    };
    const Step focusOut = [](QWidget& w) {
        QFocusEvent e(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(&w, &e);
    };
    // Sent to the application object, so the widget argument is not used.
    const Step appInactive = [](QWidget&) {
        QApplicationStateChangeEvent e(Qt::ApplicationInactive);
        QApplication::sendEvent(qApp, &e);
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::set<int> down;
    };
    // In press_release, W and A both carry scan code 0 and releasing W must leave A held, so a
    // zero scan code cannot identify a key. In release_reports_other_key the two key codes differ,
    // and only the common scan code 10 links the release to the press.
    const Case cases[] = {
        {"press", {press(Qt::Key_W), press(Qt::Key_Alt)}, {Qt::Key_W, Qt::Key_Alt}},
        {"press_release", {press(Qt::Key_W), press(Qt::Key_A), release(Qt::Key_W)}, {Qt::Key_A}},
        // X11 auto-repeat sends release/press pairs while the key is held.
        {"auto_repeat_release_ignored", {press(Qt::Key_Up), repeat(QEvent::KeyRelease, Qt::Key_Up),
                                         repeat(QEvent::KeyPress, Qt::Key_Up)}, {Qt::Key_Up}},
        {"auto_repeat_press_alone_ignored", {repeat(QEvent::KeyPress, Qt::Key_Down)}, {}},
        {"release_of_unpressed_key", {release(Qt::Key_Q)}, {}},
        // Shift let go first: "1" comes up although "!" went down.
        {"release_reports_other_key", {press(Qt::Key_Exclam, 10), release(Qt::Key_1, 10)}, {}},
        {"focus_out_clears", {press(Qt::Key_W), press(Qt::Key_S), focusOut}, {}},
        {"window_deactivate_clears", {press(Qt::Key_W), sendTo(QEvent::WindowDeactivate, true)}, {}},
        {"application_inactive_clears", {press(Qt::Key_W), appInactive}, {}},
        {"press_after_clear", {press(Qt::Key_W), focusOut, press(Qt::Key_D)}, {Qt::Key_D}},
    };
    // Covers the keys used in the cases, so a key that should be up is checked as well as one that
    // should be down.
    const int probe[] = {Qt::Key_W, Qt::Key_A, Qt::Key_S, Qt::Key_D, Qt::Key_Q, Qt::Key_Up, Qt::Key_Down,
                         Qt::Key_Alt, Qt::Key_1, Qt::Key_Exclam};

    KeyboardState& state = KeyboardState::instance();
    QWidget widget;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, keys still held at the end of one case, such as W and Alt after the first,
        // would show up in the next.
        state.clear();
        for (const Step& step : c.steps)
            step(widget);
        for (int k : probe)
            EXPECT_EQ(state.isDown(k), c.down.count(k) == 1) << "key " << Qt::Key(k);
        // Also catches a key left held that is not in the probe list.
        EXPECT_EQ(state.anyDown(), !c.down.empty());
    }
}

} // namespace
