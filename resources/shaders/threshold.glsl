void main()
{
    vec2 p = gl_FragCoord.xy;

    if (inRect(p, innerHud()))
    {
        float level = brightness(texture2D(meterTexture, p / resolution.xy));
        gl_FragColor = vec4(mix(background, fragColorVar, level).rgb, fragColorVar.a);
    }
    else
    {
        gl_FragColor = vec4(background.rgb, 0.0);
    }
}
