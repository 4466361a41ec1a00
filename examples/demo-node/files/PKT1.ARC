Stand-in for the received file PKT1.ARC.
