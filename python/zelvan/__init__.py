"""zelvan: SDK for writing web apps of the zelvan engineering-app platform."""
