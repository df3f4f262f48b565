#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Keeps view state (scroll offsets) of pages that are rebuilt on every
// visit, by storage key, for as long as the screen that owns it.
class PageStorageBucket {
public:
    void write(const QString &key, double value) { _values.insert(key, value); }
    std::optional<double> read(const QString &key) const
    {
        const auto it = _values.constFind(key);
        if (it == _values.constEnd())
            return std::nullopt;
        return *it;
    }
    bool isEmpty() const { return _values.isEmpty(); }

private:
    QHash<QString, double> _values;
};
