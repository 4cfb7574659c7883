void main()
{
    vec2 p = gl_FragCoord.xy;

    if (inRect(p, innerHud()))
        gl_FragColor = vec4(mix(panelColour(p / resolution.xy, 1.0), background, 0.9).rgb, 1.0);
    else
        gl_FragColor = vec4(background.rgb, 0.0);
}
