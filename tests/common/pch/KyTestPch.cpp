// The translation unit that carries the suites' shared precompiled header.
