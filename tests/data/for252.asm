; A PIC18F252 program: its configuration has the oscillator switch bit that only
; the PIC18F252 has, so the file is known to be for that chip.
        processor 18f252
        #include <p18f252.inc>
        CONFIG  OSC = HS, OSCS = OFF, WDT = OFF, LVP = OFF

        org     0x0000
        goto    start

        org     0x0200
start:  clrf    LATB
        clrf    TRISB
loop:   incf    LATB, F
        bra     loop
        end
