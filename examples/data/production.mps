* A small production plan, as another modelling tool writes it: comment lines,
* fields aligned in columns, named RHS and BOUNDS sets, integer markers.
NAME          PRODUCTION
OBJSENSE
    MAX
ROWS
 N  PROFIT
 L  WOOD
 L  LABOUR
 L  BALANCE
COLUMNS
    MARKER                 'MARKER'                 'INTORG'
    CHAIRS    PROFIT       45.            WOOD         5.
    CHAIRS    LABOUR       10.            BALANCE      -1.
    TABLES    PROFIT       80.            WOOD         20.
    TABLES    LABOUR       15.            BALANCE      1.
    MARKER                 'MARKER'                 'INTEND'
    OVERTIME  PROFIT       -12.           LABOUR       -10.
    SHIFT2    PROFIT       -30.           LABOUR       -40.
RHS
    RHS       WOOD         100.           LABOUR       120.
BOUNDS
 UP BND       CHAIRS       10.
 UP BND       TABLES       6.
 UP BND       OVERTIME     8.
 BV BND       SHIFT2
ENDATA
