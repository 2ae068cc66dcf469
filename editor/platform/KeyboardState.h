#pragma once
#include <QHash>
#include <QObject>
#include <QSet>

class QCoreApplication;

// Stands in for polling the keyboard: an application-wide event filter keeps the set of keys
// held down (Qt key codes), ignores auto-repeat, and forgets everything when the application
// loses focus.
class KeyboardState : public QObject {
    Q_OBJECT
public:
    // The one instance, installed on the application the first time it is asked for
    // (ask after the application object exists).
    static KeyboardState& instance();

    bool isDown(int qtKey) const { return m_down.contains(qtKey); }
    bool anyDown() const { return !m_down.isEmpty(); }
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardState(QObject* parent);
    QSet<int> m_down;
    // The key each physical key reported when pressed: with a modifier released in between,
    // its release reports another key ("!" down, "1" up), which would leave "!" held for ever.
    QHash<quint32, int> m_keyOfScanCode;
};
