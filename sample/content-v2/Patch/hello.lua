-- The code patch of dll version 2: runs before the game's entry module.
print("[Sample] code patch 2 applied")
PatchVersion = 2
