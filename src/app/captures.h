#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "common/json.h"

namespace ch {

// The screenshots and zooms a session kept, so that a click, scroll or mouse action may give
// its x and y as pixels of one of those images instead of screen points. Only the newest few
// stay: a model works on the picture it just looked at.
class Captures {
  public:
    static constexpr std::size_t kKept = 4;

    // Remembers the geometry of a capture map ({"width", "height", "scale", "origin"}) and
    // returns its new id.
    std::string keep(const Json& captureMap);

    // For a request that names a capture: its "x", "y" and drag "path" converted from pixels
    // of that image into screen points, and "capture" taken out. Throws the unknown-image error
    // for an id not kept (or no longer kept) and the coordinate error for a pixel outside the
    // image. Coordinates that are not numbers are left for the command's own readers.
    void toScreenPoints(Json& request) const;

  private:
    struct Capture {
        std::string id;
        double width = 0;
        double height = 0;
        double scale = 1;
        double originX = 0;
        double originY = 0;
    };
    std::deque<Capture> kept_;
    std::uint64_t next_ = 1;
};

}  // namespace ch
