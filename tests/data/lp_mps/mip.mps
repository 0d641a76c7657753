NAME          BLANK   
ROWS
 N  OBJROW
 L  c1
 G  c2
 E  c3
 L  c4
COLUMNS
    x1        OBJROW    2.             c1        1.          
    x1        c3        1.5         
    x2        OBJROW    3.5            c1        1.          
    x2        c4         -1.        
    x3        c1        1.          
    f         OBJROW    0.25           c2         -1.        
    n         OBJROW     -1.           c2        1.          
    k         OBJROW    1.             c4        2.          
    b         OBJROW    1.             c3        1.          
RHS
    RHS       c1        8.             c2         -4.        
    RHS       c3        1.             c4        12.         
BOUNDS
 UP BOUND     x1        10.         
 LO BOUND     x2         -5.        
 UP BOUND     x2        7.5         
 FX BOUND     x3        2.          
 FR BOUND     f                1e+30
 MI BOUND     n               -1e+30
 UI BOUND     n                1e+30
 LO BOUND     k          -3.        
 UI BOUND     k         9.          
 BV BOUND     b         1.          
ENDATA
