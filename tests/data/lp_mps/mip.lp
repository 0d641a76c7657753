\Problem name: 

Minimize
OBJROW: -2 x1 -3.50000 x2 -0.25000 f + n - k - b
Subject To
c1:  x1 + x2 + x3 <= 8
c2:  - f + n >= -4
c3:  1.50000 x1 + b = 1
c4:  - x2 + 2 k <= 12
Bounds
 0 <= x1 <= 10
 -5 <= x2 <= 7.50000
 2 <= x3 <= 2
 f Free
 n Free
 -3 <= k <= 9
 0 <= b <= 1
 0 <= ghost <= 5
 -1 <= spare <= 4
Integers
n k b ghost 
End
