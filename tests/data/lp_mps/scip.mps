* SCIP STATISTICS
*   Problem name     : model
*   Variables        : 9 (1 binary, 3 integer, 0 implicit integer, 5 continuous)
*   Constraints      : 4
NAME          model
OBJSENSE
  MAX
ROWS
 N  Obj 
 L  c1 
 G  c2 
 E  c3 
 L  c4 
COLUMNS
    INTSTART  'MARKER'                            'INTORG'                           
    n         Obj                             -1  c2                               1 
    k         Obj                              1  c4                               2 
    b         Obj                              1  c3                               1 
    ghost     Obj                              0 
    INTEND    'MARKER'                            'INTEND'                           
    x1        c3                             1.5  Obj                              2 
    x1        c1                               1 
    x2        Obj                            3.5  c4                              -1 
    x2        c1                               1 
    x3        Obj                              0  c1                               1 
    f         c2                              -1  Obj                           0.25 
    spare     Obj                              0 
RHS
    RHS       c1                               8  c2                              -4 
    RHS       c3                               1  c4                              12 
BOUNDS
 BV Bound     b                                  
 LO Bound     k                               -3 
 UP Bound     k                                9 
 FR Bound     n                                  
 UP Bound     ghost                            5 
 UP Bound     x1                              10 
 LO Bound     x2                              -5 
 UP Bound     x2                             7.5 
 FX Bound     x3                               2 
 FR Bound     f                                  
 LO Bound     spare                           -1 
 UP Bound     spare                            4 
ENDATA