#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/element.h"

namespace ch {

// The walks a controller asked to keep, so that it can name their elements later: each by a
// token, its elements by the node ids of that answer. The last few of each application stay;
// a newer one pushes out the oldest.
class KeptTrees {
  public:
    static constexpr std::size_t kPerApplication = 4;

    // Keeps `elements` (node id n is `elements[n - 1]`) for the application of `pid`; returns
    // the tree's token.
    std::string keep(int pid, std::vector<platform::Element> elements);

    struct Found {
        int pid = 0;
        platform::Element element;
    };
    // The element of node `id` in the tree of `token`; none when the token is not kept or the
    // id is not a node of that tree.
    std::optional<Found> find(std::string_view token, std::string_view id) const;

  private:
    struct Tree {
        std::string token;
        int pid = 0;
        std::vector<platform::Element> elements;
    };
    std::deque<Tree> trees_;
    uint64_t next_ = 0;
};

}  // namespace ch
