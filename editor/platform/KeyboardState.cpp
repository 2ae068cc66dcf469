/*
 * Key events passing through the application's event filter add to and remove from one set of held
 * keys, which callers query between events. A second table, from scan code to key, is filled on
 * press and used up on release, and both are emptied together when activation or widget focus is
 * lost. Events are only observed here: each is handed on to the base filter.
 */
#include "KeyboardState.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

KeyboardState& KeyboardState::instance()
{
    // Guarded: the instance dies with its application, and a later application needs a new one.
    static QPointer<KeyboardState> state;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application an existing instance is kept; under a different one it is replaced,
    // which ends references handed out earlier.
    if (!state || (app && state->parent() != app)) {
        delete state.data();
        state = new KeyboardState(app);
    }
    return *state;
}

KeyboardState::KeyboardState(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

void KeyboardState::clear()
{
    m_down.clear();
    m_keyOfScanCode.clear();
}

bool KeyboardState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            m_down.insert(key->key());
            // Zero means the platform gave no scan code; storing it would make unrelated keys
            // share one entry.
            if (key->nativeScanCode() != 0)
                m_keyOfScanCode.insert(key->nativeScanCode(), key->key());
        }
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            m_down.remove(key->key());
            if (key->nativeScanCode() != 0) {
                const auto pressed = m_keyOfScanCode.constFind(key->nativeScanCode());
                if (pressed != m_keyOfScanCode.constEnd()) {
                    m_down.remove(*pressed);
                    m_keyOfScanCode.erase(pressed);
                }
            }
        }
        break;
    }
    case QEvent::ApplicationStateChange:
        // A key released while another application had focus never reaches us.
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
            clear();
        break;
    case QEvent::ApplicationDeactivate:
    case QEvent::WindowDeactivate:
        clear();
        break;
    case QEvent::FocusOut:
        // Focus leaving an object that is not a widget keeps the held keys.
        if (watched->isWidgetType())
            clear();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
