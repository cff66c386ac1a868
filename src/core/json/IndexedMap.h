#pragma once
// The object type of our JSON trees: members in insertion order (like
// nlohmann::ordered_map) with a hash index once an object grows past a few
// members, so finding a member costs the same in an object of ten members and in
// one of sixty thousand. Without it, parsing or filling a large object is
// quadratic in its size.
//
// The index is built and kept by the mutating members only; lookups on a const
// object never write, so a tree may be read from several threads at once.


#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace velt {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct IndexedMap : std::vector<std::pair<const Key, T>, Allocator> {
    using key_type = Key;
    using mapped_type = T;
    using Container = std::vector<std::pair<const Key, T>, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using value_type = typename Container::value_type;
    using key_compare = std::equal_to<>;

    // Below this many members a scan is as fast as hashing.
    static constexpr size_type INDEX_FROM = 16;

    IndexedMap() noexcept(noexcept(Container())) : Container{} {}
    explicit IndexedMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Container{alloc} {}
    template <class It>
    IndexedMap(It first, It last, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(first, last);
    }
    IndexedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Container{alloc} {
        insert(init.begin(), init.end());
    }
    IndexedMap(const IndexedMap&) = default;
    IndexedMap(IndexedMap&& other) noexcept
        : Container(std::move(static_cast<Container&>(other))), _slots(std::move(other._slots)) {
        other._slots.clear();
    }
    IndexedMap& operator=(const IndexedMap&) = default;
    IndexedMap& operator=(IndexedMap&& other) noexcept {
        Container::operator=(std::move(static_cast<Container&>(other)));
        _slots = std::move(other._slots);
        other._slots.clear();
        return *this;
    }
    ~IndexedMap() = default;

    template <class KeyType>
    std::pair<iterator, bool> emplace(KeyType&& key, T&& t) {
        if (const size_type at = _lookup(key); at != npos) return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(t));
        _indexed_append();
        return {std::prev(this->end()), true};
    }

    template <class KeyType>
    T& operator[](KeyType&& key) {
        return emplace(std::forward<KeyType>(key), T{}).first->second;
    }
    template <class KeyType>
    const T& operator[](KeyType&& key) const {
        return at(std::forward<KeyType>(key));
    }

    template <class KeyType>
    T& at(KeyType&& key) {
        const size_type i = _lookup(key);
        if (i == npos) throw std::out_of_range("key not found");
        return (*this)[i].second;
    }
    template <class KeyType>
    const T& at(KeyType&& key) const {
        const size_type i = _lookup(key);
        if (i == npos) throw std::out_of_range("key not found");
        return Container::operator[](i).second;
    }

    template <class KeyType, std::enable_if_t<!std::is_convertible_v<KeyType, const_iterator> &&
                                                  !std::is_convertible_v<KeyType, iterator>,
                                              int> = 0>
    size_type erase(KeyType&& key) {
        const size_type i = _lookup(key);
        if (i == npos) return 0;
        erase(this->begin() + static_cast<std::ptrdiff_t>(i));
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last) {
        if (first == last) return first;
        const auto affected = std::distance(first, last);
        const auto offset = std::distance(Container::begin(), first);
        // Members are const-keyed pairs: moved down by rebuilding them in place.
        for (auto it = first; std::next(it, affected) != Container::end(); ++it) {
            it->~value_type();
            new (&*it) value_type{std::move(*std::next(it, affected))};
        }
        Container::resize(this->size() - static_cast<size_type>(affected));
        _rebuild();
        return Container::begin() + offset;
    }

    void clear() noexcept {
        Container::clear();
        _slots.clear();
    }

    template <class KeyType>
    size_type count(KeyType&& key) const {
        return _lookup(key) == npos ? 0 : 1;
    }

    template <class KeyType>
    iterator find(KeyType&& key) {
        const size_type i = _lookup(key);
        return i == npos ? Container::end() : this->begin() + static_cast<std::ptrdiff_t>(i);
    }
    template <class KeyType>
    const_iterator find(KeyType&& key) const {
        const size_type i = _lookup(key);
        return i == npos ? Container::end() : this->begin() + static_cast<std::ptrdiff_t>(i);
    }

    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    std::pair<iterator, bool> insert(const value_type& value) {
        if (const size_type at = _lookup(value.first); at != npos)
            return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        Container::push_back(value);
        _indexed_append();
        return {std::prev(this->end()), true};
    }
    template <typename InputIt, typename = std::enable_if_t<std::is_convertible_v<
                                    typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (auto it = first; it != last; ++it) insert(*it);
    }

private:
    static constexpr size_type npos = static_cast<size_type>(-1);
    // Open addressing: member position + 1, 0 for a free slot; at most half full.
    std::vector<std::uint32_t> _slots;

    static std::size_t _hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    template <class KeyType>
    size_type _lookup(const KeyType& key) const {
        const std::string_view wanted(key);
        // An index that missed a change through the vector's own members is not used.
        if (_slots.empty() || _slots.size() < 2 * this->size()) {
            for (size_type i = 0; i < this->size(); ++i) {
                if (std::string_view(Container::operator[](i).first) == wanted) return i;
            }
            return npos;
        }
        const std::size_t mask = _slots.size() - 1;
        for (std::size_t s = _hash(wanted) & mask;; s = (s + 1) & mask) {
            const std::uint32_t slot = _slots[s];
            if (slot == 0) return npos;
            if (std::string_view(Container::operator[](slot - 1).first) == wanted) return slot - 1;
        }
    }

    void _place(size_type position) {
        const std::size_t mask = _slots.size() - 1;
        std::size_t s = _hash(std::string_view(Container::operator[](position).first)) & mask;
        while (_slots[s] != 0) s = (s + 1) & mask;
        _slots[s] = static_cast<std::uint32_t>(position + 1);
    }

    void _indexed_append() {
        const size_type n = this->size();
        if (n < INDEX_FROM) return;
        if (_slots.size() < 2 * n) {
            _rebuild();
        } else {
            _place(n - 1);
        }
    }

    void _rebuild() {
        _slots.clear();
        const size_type n = this->size();
        if (n < INDEX_FROM) return;
        std::size_t capacity = 64;
        while (capacity < 4 * n) capacity *= 2;
        _slots.assign(capacity, 0);
        for (size_type i = 0; i < n; ++i) _place(i);
    }
};

}  // namespace velt
