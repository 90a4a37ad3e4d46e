' sigscan example sample: plain text that runs nothing.
                   ' harmless stand-in, its window forged                                !2š?
