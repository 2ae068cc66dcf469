#pragma once
#include <QObject>
#include <QSet>

class QCoreApplication;

// Stands in for polling the keyboard: an application-wide event filter keeps the set of keys
// held down (Qt key codes), ignores auto-repeat, and forgets everything when the application
// loses focus.
class KeyboardState : public QObject {
    Q_OBJECT
public:
    // The one instance, installed on the application the first time it is asked for.
    static KeyboardState& instance();

    bool isDown(int qtKey) const { return m_down.contains(qtKey); }
    bool anyDown() const { return !m_down.isEmpty(); }
    void clear() { m_down.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardState(QObject* parent);
    QSet<int> m_down;
};
