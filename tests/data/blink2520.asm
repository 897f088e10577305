; A small PIC18F2520 program for the external-image tests: a reset vector, a
; counter on port B and a table in high program memory, so the image spans
; the boot block and the rows above it.
        processor 18f2520
        #include <p18f2520.inc>
        CONFIG  OSC = HS, WDT = OFF, LVP = OFF, PBADEN = OFF

        org     0x0000
        goto    start

        org     0x0800
start:  clrf    LATB
        clrf    TRISB
loop:   incf    LATB, F
        bra     loop

        org     0x3F00
table:  db      0x54, 0x56, 0x4E, 0x2D, 0x32, 0x35, 0x32, 0x30
        db      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08
        end
