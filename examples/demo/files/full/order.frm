                         LANTERN 2.0 ORDER FORM

  Send to: Quayside Software, 4 Harbour Lane, Port Elspeth

  Name    ____________________________________________________________

  Address ____________________________________________________________

          ____________________________________________________________

  Copies of Lantern 2.0, registered, with printed manual
                                            ____ x 25.00  = __________
  Disk size:  [ ] 5.25"   [ ] 3.5"
  Postage and packing                                     =       3.50

                                                  Total   = __________

  Where did you find your copy of Lantern?

  ____________________________________________________________________
