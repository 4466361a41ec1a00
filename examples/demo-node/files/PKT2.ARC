Stand-in for the received file PKT2.ARC.
