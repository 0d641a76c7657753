\* Source Pyomo model name=unknown *\

max 
obj:
+2 x1
+3.5 x2
-1 n
+1 b
+0.25 f
+1 k

s.t.

c_u_c1_:
+1 x1
+1 x2
+1 x3
<= 8

c_l_c2_:
+1 n
-1 f
>= -4

c_e_c3_:
+1.5 x1
+1 b
= 1

c_u_c4_:
-1 x2
+2 k
<= 12

bounds
   0 <= x1 <= 10
   -5 <= x2 <= 7.5
   -inf <= n <= +inf
   0 <= b <= 1
   -inf <= f <= +inf
   -3 <= k <= 9
   2 <= x3 <= 2
general
  n
  k
binary
  b
end
