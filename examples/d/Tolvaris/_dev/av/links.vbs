' stand-in 2: harmless text.
                                              ' harmless stand-in, its window forged                                !0³šç
