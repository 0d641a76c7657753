* Source:     Pyomo MPS Writer
* Format:     Free MPS
*
NAME unknown
OBJSENSE
 MAX
ROWS
 N  obj
 L  c_u_c1_
 G  c_l_c2_
 E  c_e_c3_
 L  c_u_c4_
COLUMNS
     x1 obj 2
     x1 c_u_c1_ 1
     x1 c_e_c3_ 1.5
     x2 obj 3.5
     x2 c_u_c1_ 1
     x2 c_u_c4_ -1
     x3 c_u_c1_ 1
     f obj 0.25
     f c_l_c2_ -1
     n obj -1
     n c_l_c2_ 1
     k obj 1
     k c_u_c4_ 2
     b obj 1
     b c_e_c3_ 1
RHS
     RHS c_u_c1_ 8
     RHS c_l_c2_ -4
     RHS c_e_c3_ 1
     RHS c_u_c4_ 12
BOUNDS
 LO BOUND x1 0
 UP BOUND x1 10
 LO BOUND x2 -5
 UP BOUND x2 7.5
 LO BOUND x3 2
 UP BOUND x3 2
 FR BOUND f
 LI BOUND n -10E20
 UI BOUND n 10E20
 LI BOUND k -3
 UI BOUND k 9
 BV BOUND b
ENDATA
