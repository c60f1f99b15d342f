#pragma once

#include <functional>
#include <memory>
#include <utility>

// A read-write view of a value that someone else owns: the owner hands it to a child view, which
// changes the value only through it.
template <typename T> class Binding
{
public:
    Binding(std::function<T()> get, std::function<void(const T &)> set)
        : m_get(std::move(get)), m_set(std::move(set))
    {
    }

    // A binding to a value kept by the binding itself (previews and tests).
    static Binding stored(T initial)
    {
        auto value = std::make_shared<T>(std::move(initial));
        return Binding([value] { return *value; }, [value](const T &v) { *value = v; });
    }

    T get() const { return m_get(); }
    void set(const T &value) const { m_set(value); }

private:
    std::function<T()> m_get;
    std::function<void(const T &)> m_set;
};
