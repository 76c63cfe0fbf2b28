// Test helpers: owning handles for pictures made with pcreate_*, so that a
// failed assertion never leaks one. The picture stays a plain record; only
// the tests wrap it.
#pragma once

#include <memory>

#include "picture/picture.h"

// std::unique_ptr<picture, picture_deleter> releases with pdestroy.
struct picture_deleter {
    void operator()(picture* p) const { pdestroy(p); }
};
using picture_ptr = std::unique_ptr<picture, picture_deleter>;

// Owns one picture for a scope; `p` is a plain pointer the test passes on.
struct picture_owner {
    picture* p;
    explicit picture_owner(picture* pic) : p(pic) {}
    ~picture_owner() { pdestroy(p); }
    picture_owner(const picture_owner&) = delete;
    picture_owner& operator=(const picture_owner&) = delete;
};
