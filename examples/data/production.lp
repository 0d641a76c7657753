\ The same plan in LP form, as another modelling tool writes it.
\ Problem name: PRODUCTION
Maximize
 PROFIT: 45 CHAIRS + 80 TABLES - 12 OVERTIME - 30 SHIFT2
Subject To
 WOOD: 5 CHAIRS + 20 TABLES <= 100
 LABOUR: 10 CHAIRS + 15 TABLES - 10 OVERTIME
   - 40 SHIFT2 <= 120
 BALANCE: - CHAIRS + TABLES <= 0
Bounds
 CHAIRS <= 10
 TABLES <= 6
 0 <= OVERTIME <= 8
General
 CHAIRS TABLES
Binary
 SHIFT2
End
