# The energies and the fit vary with the drive's timing; the angles, default and layout do not.
s/^\([0-9]*\)\t : [0-9]*\t : [0-9]*\r\?$/\1\t : E\t : E/
s/^y = .*x^2 + .*x + .*$/y = FIT/
s/^\(CW\|CCW\) = [0-9.]*$/\1 = X/
s/^## center  = 104[0-9]$/## center  = 104x/
s/^## offset  = -[0-9]*$/## offset  = -x/
s/^0x42=\(1[6-9]\|2[0-5]\)$/0x42=16..25/
