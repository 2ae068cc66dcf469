#include "KeyboardState.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

KeyboardState& KeyboardState::instance()
{
    static KeyboardState* state = new KeyboardState(QCoreApplication::instance());
    return *state;
}

KeyboardState::KeyboardState(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool KeyboardState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            m_down.insert(key->key());
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            m_down.remove(key->key());
        break;
    }
    case QEvent::ApplicationDeactivate:
    case QEvent::FocusOut:
        // A key released while another window had focus never reaches us.
        if (event->type() == QEvent::ApplicationDeactivate || watched->isWidgetType())
            m_down.clear();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
