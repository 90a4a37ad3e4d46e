"""The known samples the scanner must find: name and value as sigtool prints
it, in the table's order. The tests and the benchmark take them from here."""

ROWS = [("BAT.Sys.602", 161412090), ("VBS.Links", 1138651542), ("VBS.ILoveYou", 3434909282)]
