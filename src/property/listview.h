// A read-only view of a list that an object keeps in its table's memory
// (a std::pmr::vector), for callers that know lists as std::vector: it
// iterates like one, compares equal to one, and turns into a copy of one
// where a caller keeps the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <vector>

template <typename T>
class ListView {
public:
    using value_type = T;
    using const_iterator = typename std::pmr::vector<T>::const_iterator;
    using iterator = const_iterator;

    explicit ListView(const std::pmr::vector<T>& list) : m_pList(&list) {}

    const_iterator begin() const { return m_pList->begin(); }
    const_iterator end() const { return m_pList->end(); }
    std::size_t size() const { return m_pList->size(); }
    bool empty() const { return m_pList->empty(); }
    const T& operator[](std::size_t i) const { return (*m_pList)[i]; }
    const T& front() const { return m_pList->front(); }
    const T& back() const { return m_pList->back(); }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const ListView& a, const std::vector<T>& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const std::vector<T>& a, const ListView& b) { return b == a; }
    friend bool operator!=(const ListView& a, const std::vector<T>& b) { return !(a == b); }
    friend bool operator!=(const std::vector<T>& a, const ListView& b) { return !(b == a); }

private:
    const std::pmr::vector<T>* m_pList;
};
