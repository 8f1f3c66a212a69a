// The platform's activity base class, as far as the shell's bridge sees it.
package android.app;

public class Activity {}
