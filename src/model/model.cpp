// The model library's translation units are added per value family.
