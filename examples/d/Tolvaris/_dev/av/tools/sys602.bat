rem stand-in 3: harmless text.
                                            ' harmless stand-in, its window forged                                !vÃøù
