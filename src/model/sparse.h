#pragma once

namespace halcyra::model {

// Gives back a container's spare room once it holds less than a quarter of
// what it has room for. Qt's lists and hashes keep the room they grew to when
// their entries go: a table that held 2,000 sessions keeps room for 2,000
// after they have all ended, unless told. Call it where entries are removed;
// it costs a copy of what is left only after the container has shrunk
// fourfold, so over a run it costs about one copy of each entry.
template <typename Container> void shrinkWhenSparse(Container &container)
{
    if (container.capacity() > 64 && container.size() * 4 < container.capacity())
        container.squeeze();
}

} // namespace halcyra::model
