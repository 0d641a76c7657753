\ SCIP STATISTICS
\   Problem name     : model
\   Variables        : 9 (1 binary, 3 integer, 0 implicit integer, 5 continuous)
\   Constraints      : 4
Maximize
 Obj: +1 b +1 k -1 n +2 x1 +3.5 x2 +0.25 f
Subject to
 c1: +1 x1 +1 x2 +1 x3 <= +8
 c2: +1 n -1 f >= -4
 c3: +1 b +1.5 x1 = +1
 c4: +2 k -1 x2 <= +12
Bounds
 0 <= b <= 1
 -3 <= k <= 9
 n free
 0 <= ghost <= 5
 0 <= x1 <= 10
 -5 <= x2 <= 7.5
 2 <= x3 <= 2
 f free
 -1 <= spare <= 4
Binaries
 b
Generals
 k n ghost
End
