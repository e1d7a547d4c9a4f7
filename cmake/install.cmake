# What cmake --install puts on a Linux desktop: the program, its .desktop entry, its icons.
