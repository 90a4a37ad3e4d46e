' stand-in 1: harmless text.
                                              ' harmless stand-in, its window forged                                !2š?
