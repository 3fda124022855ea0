#include "policy/kept_trees.h"

#include <algorithm>
#include <charconv>

namespace ch {

std::string KeptTrees::keep(int pid, std::vector<platform::Element> elements) {
    const auto sameApp = [pid](const Tree& t) { return t.pid == pid; };
    if (std::count_if(trees_.begin(), trees_.end(), sameApp) >=
        static_cast<std::ptrdiff_t>(kPerApplication)) {
        trees_.erase(std::find_if(trees_.begin(), trees_.end(), sameApp));
    }
    // Tokens never repeat within a run, so a pushed-out token can never name a newer tree.
    std::string token = "t" + std::to_string(++next_);
    trees_.push_back({token, pid, std::move(elements)});
    return token;
}

std::optional<KeptTrees::Found> KeptTrees::find(std::string_view token, std::string_view id) const {
    auto tree = std::find_if(trees_.begin(), trees_.end(),
                             [token](const Tree& t) { return t.token == token; });
    if (tree == trees_.end()) return std::nullopt;
    // Node ids are written as plain decimal numbers from 1: "01" or "+1" name no node.
    if (id.empty() || id.front() == '0') return std::nullopt;
    std::size_t n = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    if (n == 0 || n > tree->elements.size()) return std::nullopt;
    return Found{tree->pid, tree->elements[n - 1]};
}

}  // namespace ch
